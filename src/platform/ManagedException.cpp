#include "ManagedException.h"

namespace ql::mono {

void raise(MonoException* exception) { throw ManagedException(reinterpret_cast<MonoObject*>(exception)); }

} // namespace ql::mono
