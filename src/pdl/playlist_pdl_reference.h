// The reference evaluation of a statement: the plain, unoptimised run that the fast paths of
// evaluation must match entry for entry (same items, scores and order, ties included). Tests run
// both over the same statements and libraries; generation itself uses pdl_run.
#ifndef PMLIB_PDL_PLAYLIST_PDL_REFERENCE_H_
#define PMLIB_PDL_PLAYLIST_PDL_REFERENCE_H_

#include "pdl/playlist_pdl_actions.h"
#include "pdl/playlist_pdl_model.h"
#include "pdl/playlist_pdl_results.h"

namespace pmlib::pdl::reference {

// pdl_run with every operation in its plain form: same contract, same results.
pmlib_error_t pdl_run_reference(Statement* statement, pdl::ResultSet* results);

}  // namespace pmlib::pdl::reference

#endif  // PMLIB_PDL_PLAYLIST_PDL_REFERENCE_H_
