// The prepare and run operations that resolution attaches to statement nodes, and the operator
// codes both the parser's operator check and preparation read a comparison with.
#ifndef PMLIB_PDL_PLAYLIST_PDL_ACTIONS_H_
#define PMLIB_PDL_PLAYLIST_PDL_ACTIONS_H_

#include <cstdint>

#include "pdl/playlist_pdl_model.h"
#include "pmlib/services.h"

namespace pmlib::pdl {

// True for the comparison kinds "=" to "LIKE" (23 to 29).
inline bool is_comparison_kind(uint32_t kind) { return kind >= kKindEqual && kind <= kKindLike; }

// The attribute operator code of a comparison kind, read with the attribute on the left or on the
// right of the operator ("<" is less with the attribute on the left, greater with it on the
// right). 0 for a kind that is no comparison.
uint32_t operator_code(uint32_t kind, bool attribute_on_left);

// Prepare operations (node, seed or 0).
pmlib_error_t prepare_children(Node* node, pmlib_mdo_handle_t seed);
pmlib_error_t prepare_criterion(Node* node, pmlib_mdo_handle_t seed);
pmlib_error_t prepare_score_comparison(Node* node, pmlib_mdo_handle_t seed);

// Run operations (node, result set, filter flag).
pmlib_error_t run_all_items(Node* node, pdl::ResultSet* results, bool filter);
pmlib_error_t run_where(Node* node, pdl::ResultSet* results, bool filter);
pmlib_error_t run_and_or(Node* node, pdl::ResultSet* results, bool filter);
pmlib_error_t run_order(Node* node, pdl::ResultSet* results, bool filter);
pmlib_error_t run_arithmetic(Node* node, pdl::ResultSet* results, bool filter);
pmlib_error_t run_rand(Node* node, pdl::ResultSet* results, bool filter);
pmlib_error_t run_criterion(Node* node, pdl::ResultSet* results, bool filter);
pmlib_error_t run_order_criterion(Node* node, pdl::ResultSet* results, bool filter);
pmlib_error_t run_score_comparison(Node* node, pdl::ResultSet* results, bool filter);
pmlib_error_t run_limit(Node* node, pdl::ResultSet* results, bool filter);

// "WHERE x LIMIT k RESULTS" run as one step where x gives every passing item one score (see
// playlist_pdl_limit.cpp); *done says whether it ran both clauses, and nothing is added otherwise.
pmlib_error_t fill_limited(Node* where, Node* limit, pdl::ResultSet* results, bool* done);

}  // namespace pmlib::pdl

#endif  // PMLIB_PDL_PLAYLIST_PDL_ACTIONS_H_
