#pragma once

#include <filesystem>

typedef struct _WebKitSettings WebKitSettings;

namespace vantrel {

// Whether WebKit can hand its compositing to a GPU: the kernel offers a DRM
// render node in `dri_folder` that this process may open, and Mesa is not told to render in software
// (`always_software` is the value of LIBGL_ALWAYS_SOFTWARE, or null). Without
// one, compositing runs on a software rasteriser that redraws the whole window
// at every animation frame, a core or more for a page that barely moves,
// while painting only what changed costs a few points.
bool gpu_rendering_available(const std::filesystem::path& dri_folder, const char* always_software);

// The same for this machine: /dev/dri and this process's environment.
bool gpu_rendering_available();

// Settings of a view that composites only where this machine has a GPU for
// it, and otherwise paints only what changes.
void composite_only_on_gpu(WebKitSettings* settings);

}  // namespace vantrel
