#include "base/table_allocator.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vantrel {
namespace {

// Small and large blocks alike hold what is written into them, aligned for
// any record, and a vector grows through both sizes keeping its contents.
TEST(TableAllocator, TablesHoldTheirRecordsAtEverySize) {
    for (const std::size_t bytes :
         {std::size_t{1}, std::size_t{4096}, std::size_t{8} << 20, (std::size_t{9} << 20) + 3}) {
        SCOPED_TRACE(bytes);
        auto* block = static_cast<unsigned char*>(allocate_table_memory(bytes));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignof(std::max_align_t), 0u);
        for (std::size_t k = 0; k < bytes; k += 4096) block[k] = static_cast<unsigned char>(k / 4096);
        block[bytes - 1] = 0xAB;
        for (std::size_t k = 0; k + 1 < bytes; k += 4096)
            EXPECT_EQ(block[k], static_cast<unsigned char>(k / 4096));
        EXPECT_EQ(block[bytes - 1], 0xAB);
        free_table_memory(block, bytes);
    }
    std::vector<std::uint32_t, TableAllocator<std::uint32_t>> table;
    for (std::uint32_t k = 0; k < 5'000'000; ++k) table.push_back(k);
    for (std::uint32_t k = 0; k < table.size(); k += 999) ASSERT_EQ(table[k], k);
}

}  // namespace
}  // namespace vantrel
