#pragma once

namespace dorvik {

// With DORVIK_BENCH_MARKS=1 in the environment, prints "[bench] <name> <ms since process start>" on
// standard error, once per name and process; otherwise does nothing. For the footprint benchmark.
void benchMark(const char* name);

} // namespace dorvik
