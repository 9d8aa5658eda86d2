// The tool's random seed: a fresh one for every run, or the one --random-seed gives, so that a run
// can be repeated. The module's own random sequence starts at the same state in every process, so
// the tool seeds what it runs: the RAND terms of a statement and, for more like this, the point
// of the module's sequence its draws start from.
#ifndef PMLIB_CLI_RANDOM_SEED_H_
#define PMLIB_CLI_RANDOM_SEED_H_

#include <cstdint>
#include <optional>
#include <string>

#include "pmlib/manager.h"
#include "pmlib/playlist.h"

namespace pmcli {

// `given`, or a fresh seed from the system's random source.
uint32_t run_seed(std::optional<uint32_t> given);

// The statement with every RAND(m) that names no seed of its own written as RAND(m, s), each with
// a private seed s (never 0, which would mean the module's sequence) derived from `seed` and the
// term's place. RAND(m, s) as written keeps its seed: the statement's author chose it. Quoted
// texts are left alone; a RAND the module would refuse is left as written, for the module to
// report.
std::string seed_statement(const std::string& statement, uint32_t seed);

// Moves the module's random sequence to a point that `seed` chooses, by drawing from it a number
// of times that depends on the seed, so that the draws of more like this differ between seeds and
// repeat for one seed. Uses two small collections of its own and releases them.
void advance_module_random(pmlib_user_handle_t user, uint32_t seed);

}  // namespace pmcli

#endif  // PMLIB_CLI_RANDOM_SEED_H_
