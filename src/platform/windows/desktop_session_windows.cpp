/*
 * Reports a graphical session in every case, without asking the system.
 */
#include "platform/desktop_session.h"

namespace tellwise::platform {

bool has_graphical_session() { return true; }

}  // namespace tellwise::platform
