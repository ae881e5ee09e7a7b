// Placeholder until the typing thread lands: nothing is started and posts are refused.
#include "KeyboardOutput.h"

namespace vimbrel {

int StartSendCodeThread() { return -1; }
void StopSendCodeThread() {}
bool PostSendCodeList(std::unique_ptr<CodeList>) { return false; }

} // namespace vimbrel
