// The HTTP server library the Linux build uses has no Windows build among the
// packages this one is made from; the setting says so instead of listening.
#include "backend/services/automation/http_api.h"

namespace vesk::automation {

Result<std::unique_ptr<HttpApi>> StartHttpApi(HttpApiOptions) {
  return Error("本地接口暂不支持 Windows 版");
}

}  // namespace vesk::automation
