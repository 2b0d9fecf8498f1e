#pragma once

#include <functional>

namespace speaker
{
// When the connection to the X server breaks (the display closed under the
// application, as at the end of a session without a signal first), Xlib ends
// the process as soon as it has told us. `lastWords` runs then, on the thread
// that noticed (the message thread), and the process ends with status 0.
void whenDisplayGoes(std::function<void()> lastWords);
} // namespace speaker
