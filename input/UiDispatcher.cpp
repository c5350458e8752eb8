#include "input/UiDispatcher.h"

namespace qb {

IUiDispatcher::~IUiDispatcher() = default;

} // namespace qb
