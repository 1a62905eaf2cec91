#pragma once

namespace tolva::cli {

// Runs `tolva-remote` in place of this process with the same arguments: the
// program that reads URLs, built from the same sources with the network
// client linked in (which would cost every local check its start-up). It is
// $TOLVA_REMOTE_PROGRAM when set, else LIBEXECDIR/tolva/tolva-remote of the
// installation (a relative LIBEXECDIR from this program's directory's
// parent), else tolva-remote beside it (a build tree).
// Returns only when it cannot be run, having said why on standard error:
// the exit status then.
int hand_to_remote_program(char** argv);

}  // namespace tolva::cli
