#pragma once
// The command-line driver of the HDR generator: reads options and input
// exposures from left to right, merges them and writes one floating-point
// image in the format the output's extension selects. Its exit status is the
// whole contract with the compositor that runs it.

namespace lumenforge {

// Exit statuses of a run.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;

// Runs the tool over argv (argv[0] is the program's own path, which goes into
// the output's history). Returns kExitSuccess when the output file was
// written, kExitFailure after reporting any failure on standard error.
// Writes nothing on standard output, except for an option "--help": the
// usage there, and kExitSuccess without a run. Uses the process-wide image cache and the
// unseeded standard random generator, so a second run in one process does not
// repeat the first one's sample patches.
int lumenforgeMain(int argc, char** argv);

// The progress function of a run: the label right-aligned to column 24, a
// space and percent * 54 / 100 stars on standard error, ended by a carriage
// return, or by a newline at 100 percent or more. Never cancels.
int showProgress(const char* label, int percent);

} // namespace lumenforge
