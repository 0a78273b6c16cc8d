// The guard's one check.
#include "net/EventGuard.h"

namespace net {

// The counter lives in the object, so it is read only while the object lives.
bool TEventGuard::Current() const { return *alive_ && *generation_ == taken_; }

}  // namespace net
