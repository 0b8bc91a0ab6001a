// Error numbers of the service layer. The service-control ones keep the
// values callers branch on; everything else is the system's errno.
#pragma once

namespace svc {

constexpr int kErrorInvalidName = 123;
constexpr int kErrorServiceRequestTimeout = 1053;
constexpr int kErrorServiceAlreadyRunning = 1056;
constexpr int kErrorServiceDoesNotExist = 1060;
constexpr int kErrorServiceNotActive = 1062;
constexpr int kErrorFailedServiceControllerConnect = 1063;
constexpr int kErrorServiceSpecificError = 1066;
constexpr int kErrorProcessAborted = 1067;
constexpr int kErrorServiceLogonFailed = 1069;
constexpr int kErrorServiceExists = 1073;
constexpr int kErrorServiceNotInExe = 1083;

}  // namespace svc
