// What the qdx_ calls share among themselves.
#pragma once

#include "qsdklib/qdx.h"

namespace hq4 {

// 1 when another open handle of this process has h's directory open (so
// that waiting for every reader to leave would wait for ourselves), else 0.
int qdx_directory_shared(const qdx_handle* h);


}  // namespace hq4

namespace hq4 {

// QDX_OK when location lies within the open document's span (from its
// first location to QDX_MAX_DOC_SPAN - 1 beyond it), else QDX_OVRFLOW_ERR.
int qdx_check_location(const qdx_handle* h, uint32_t location);

}  // namespace hq4
