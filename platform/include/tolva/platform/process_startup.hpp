#pragma once

namespace tolva {

// Before anything else: standard descriptors 0-2 that are closed are opened on
// /dev/null (the process aborts if that is impossible), and a write to a closed
// pipe fails with an error instead of ending the process.
void prepare_process();

}  // namespace tolva
