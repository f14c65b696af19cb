#pragma once

// The fault that tests inject into the folder's lock (see InstanceLock.h):
// the program itself never sets one, and nothing but the tests includes this
// header.
namespace kessamont {

// From now on every lock is refused with this error (an errno value on
// Linux, a Windows error code on Windows), as a file system without locks
// refuses it; 0: no fault.
void setInstanceLockFault(int error);

} // namespace kessamont
