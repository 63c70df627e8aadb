#include "lib/index/index_shared.h"

#include <nlohmann/json.hpp>

namespace quillo::index {

EventEmitter::EventEmitter(EmitFunction function)
    : function_(function ? std::make_shared<const EmitFunction>(std::move(function)) : nullptr) {}

void EventEmitter::emit(std::string_view event, const nlohmann::json& payload) const noexcept {
  if (!function_) return;
  try {
    (*function_)(event, payload);
  } catch (...) {
    // An event that cannot be delivered is dropped: background work must go on.
  }
}

}  // namespace quillo::index
