/*
 * Tests the low-level utilities: an aligned heap block, the cursor that carves typed views out of
 * such a block, read-only use of mapped files, and assertion failures. The buffer and storage
 * tests build on each other, since a carved view relies on the alignment and bounds of the block
 * beneath it. Recoverable failures are expected as a false or empty result, while broken
 * preconditions must end the process, so those are checked as death tests.
 */
#include "TestSupport.h"

#include "vfx/utility/AlignedHeapBuffer.h"
#include "vfx/utility/Assert.h"
#include "vfx/utility/MappedFile.h"
#include "vfx/utility/Storage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sys/stat.h>

using namespace VFX::Utility;

TEST(AlignedHeapBuffer, ResizeKeepsContentsAndAlignment)
{
    AlignedHeapBuffer buffer;
    ASSERT_TRUE(buffer.resize(64));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.begin()) % 16, 0u);
    for (int i = 0; i < 64; ++i)
        buffer.begin()[i] = std::byte(i);
    // Growing this far may move the block, so the byte pattern written above shows whether the old
    // contents came along.
    ASSERT_TRUE(buffer.resize(4096));
    EXPECT_EQ(buffer.size(), 4096u);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(buffer.begin()[i], std::byte(i));
    // Size zero succeeds and releases the block, leaving a null begin(); the buffer must still be
    // usable afterwards.
    ASSERT_TRUE(buffer.resize(0));
    EXPECT_EQ(buffer.begin(), nullptr);
    ASSERT_TRUE(buffer.resize(64));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.begin()) % 16, 0u);
}

TEST(AlignedHeapBuffer, FailedResizeLeavesBlockInPlace)
{
    AlignedHeapBuffer buffer;
    ASSERT_TRUE(buffer.resize(32));
    std::byte* before = buffer.begin();
    // A request no allocator can meet. The old pointer and size must stay valid, because views may
    // still refer to the block.
    EXPECT_FALSE(buffer.resize(SIZE_MAX / 2));
    EXPECT_EQ(buffer.begin(), before);
    EXPECT_EQ(buffer.size(), 32u);
}

TEST(Storage, CarvesAlignedViewsAndMeasuresTheSame)
{
    AlignedHeapBuffer block;
    ASSERT_TRUE(block.resize(256));
    // A cursor 4 bytes past a 16-byte boundary: 10 floats start 12 bytes later
    // and consume 52 bytes.
    Storage storage(block.begin() + 4, block.end());
    auto view = storage.carve<float>(10);
    EXPECT_EQ(reinterpret_cast<std::byte*>(view.data()), block.begin() + 16);
    // 12 bytes of padding plus 10 * 4 bytes of floats: padding counts as consumed.
    EXPECT_EQ(storage.consumed(), 52u);
    for (float value : view)
        EXPECT_EQ(value, 0.0f);

    // One layout function serves both passes, so they cannot drift apart. It mixes element sizes
    // and one explicit alignment, making padding part of the result.
    auto carveLayout = [](Storage& s) {
        s.carve<float>(7);
        s.carve<double>(3, 64);
        s.carve<std::uint16_t>(5);
    };
    // A measuring cursor has no memory behind it. Its total has to match the real pass if it is to
    // be used for sizing a block.
    Storage measuring = Storage::measuring();
    carveLayout(measuring);
    Storage real(block.begin(), block.end());
    carveLayout(real);
    EXPECT_EQ(measuring.consumed(), real.consumed());
}

TEST(StorageDeathTest, RefusesViewsThatDoNotFit)
{
    AlignedHeapBuffer block;
    ASSERT_TRUE(block.resize(64));
    Storage storage(block.begin(), block.end());
    // 17 floats need 68 bytes and the block has 64; 16 would fit exactly.
    EXPECT_DEATH(storage.carve<float>(17), "Not enough shared storage space\\.");
}

TEST(MappedFile, MapsWholeFilesAndReportsFailures)
{
    VFXTest::ScratchDirectory directory;
    VFXTest::writeFile(directory.path("data.bin"), {1, 2, 3, 4, 5});
    VFXTest::writeFile(directory.path("empty.bin"), {});
    // umask can be read only by setting it, so a known value goes in here and the old one is kept
    // for restoring at the end.
    const mode_t previousMask = ::umask(022);

    VFXTest::LogCapture log;
    auto mapped = MappedFile::map(directory.path("data.bin").c_str());
    ASSERT_FALSE(mapped.empty());
    ASSERT_EQ(mapped.size(), 5u);
    EXPECT_EQ(mapped.data()[4], 5);
    EXPECT_EQ(::umask(022), 022u) << "mapping a file must not change the file-creation mask";

    MappedFile moved = std::move(mapped);
    // The source must be empty after the move, so that one object alone is left to unmap the file.
    EXPECT_TRUE(mapped.empty());
    EXPECT_EQ(moved.size(), 5u);

    EXPECT_TRUE(MappedFile::map(directory.path("missing.bin").c_str()).empty());
    // errno 2 is ENOENT, no such file.
    EXPECT_TRUE(log.contains("Failed to mmap file " + directory.path("missing.bin") + " (errno: 2)"));
    // An empty file gives an empty mapping just as a missing one does, so empty() alone does not
    // tell them apart.
    EXPECT_TRUE(MappedFile::map(directory.path("empty.bin").c_str()).empty());
    EXPECT_TRUE(MappedFile::map(directory.path().c_str()).empty()) << "a directory is not mapped";
    ::umask(previousMask);
}

TEST(AssertionDeathTest, LogsMessageAndLineThenStops)
{
    EXPECT_DEATH(assertionFailure("Unknown window.", 228), "VFX SDK assertion failure: Unknown window\\. \\(228\\)");
    // The message is the source text of the condition. Its line number is matched by a pattern, as
    // it moves whenever this file is edited.
    EXPECT_DEATH(VFX_VERIFY(1 + 1 == 3), "1 \\+ 1 == 3 \\([0-9]+\\)");
}
