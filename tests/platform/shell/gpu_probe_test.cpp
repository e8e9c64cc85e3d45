#include "platform/shell/gpu_probe.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_folder.hpp"

namespace vantrel {
namespace {

// What WebKit may composite on: the DRM folder's entries (none: no folder;
// "-": an empty folder) and the value of LIBGL_ALWAYS_SOFTWARE.
TEST(GpuProbeTest, AGpuIsUsedOnlyThroughARenderNodeMesaMayUse) {
    struct Machine {
        std::vector<std::string> devices;
        const char* always_software;
        bool available;
    };
    const Machine machines[] = {
        {{}, nullptr, false},
        {{"-"}, nullptr, false},
        // A display card without a render node cannot take WebKit's drawing.
        {{"card0"}, nullptr, false},
        {{"card0", "renderD128"}, nullptr, true},
        {{"renderD128"}, "1", false},
        {{"renderD128"}, "TRUE", false},
        {{"renderD128"}, "0", true},
        {{"renderD128"}, "", true},
    };
    for (const Machine& machine : machines) {
        const testing::TempFolder scratch;
        const std::filesystem::path dri = scratch.path() / "dri";
        if (!machine.devices.empty()) std::filesystem::create_directory(dri);
        std::string shown;
        for (const std::string& device : machine.devices) {
            shown += device + " ";
            if (device != "-") std::ofstream(dri / device).put('\0');
        }
        SCOPED_TRACE(shown + "LIBGL_ALWAYS_SOFTWARE=" +
                     (machine.always_software ? machine.always_software : "(unset)"));
        EXPECT_EQ(gpu_rendering_available(dri, machine.always_software), machine.available);
    }
}

}  // namespace
}  // namespace vantrel
