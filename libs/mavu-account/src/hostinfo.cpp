/*
 * Turns host details into a JSON object holding only what is known: an unset optional or an empty
 * screen list leaves its key out instead of writing null or an empty array.
 */
#include "mavu_account/hostinfo.hpp"

namespace mavu_account {

mavu_base::json::Json to_json(const HostInfo& info) {
  mavu_base::json::Json j = mavu_base::json::Json::object();
  auto put = [&j](const char* key, const std::optional<std::string>& v) {
    if (v) j[key] = *v;
  };
  put("model", info.model);
  put("os", info.os);
  put("cpu", info.cpu);
  put("gpu", info.gpu);
  if (info.memory_mb) j["memory_mb"] = *info.memory_mb;
  put("mac", info.mac);
  if (!info.screens.empty()) j["screens"] = info.screens;
  put("version", info.version);
  put("hostname", info.hostname);
  return j;
}

}  // namespace mavu_account
