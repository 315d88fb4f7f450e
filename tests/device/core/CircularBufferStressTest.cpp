/*
 * Runs a writer thread and the test thread as reader against one TCircularBuffer, so that Write
 * and Read run concurrently. The two threads pass 12 million bytes of a predictable stream in
 * random chunk sizes. The writer yields and retries when a Write is refused. The reader waits on
 * the shared auto-reset event when a Read is refused, and it checks every byte it gets against the
 * stream. A second test checks that a reader blocked on the event wakes when another thread
 * writes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "device/core/CircularBuffer.h"

namespace zyn {
namespace {

// Byte `position` of a stream of consecutive 32-bit sequence numbers, little-endian: a lost,
// doubled or swapped byte anywhere shows as a wrong number.
std::uint8_t StreamByte(std::uint64_t position) {
  // position / 4 picks the number and position % 4 picks its byte. Position 4 gives number 1,
  // shift 0, byte 0x01. Position 5 gives number 1 shifted by 8, byte 0x00.
  const auto number = static_cast<std::uint32_t>(position / 4);
  return static_cast<std::uint8_t>(number >> (8 * (position % 4)));
}

TEST(CircularBufferStressTest, WriterAndReaderThreadsKeepEveryByteInOrder) {
  constexpr std::uint64_t kTotal = 12'000'000;
  constexpr std::size_t kMaxChunk = 9000;
  const auto event = std::make_shared<TQV_Event>(TQV_Event::ResetMode::Auto);
  TCircularBuffer buffer(-1, event);

  std::jthread writer([&] {
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> chunkSize(1, kMaxChunk);
    std::vector<std::uint8_t> chunk;
    for (std::uint64_t written = 0; written < kTotal;) {
      // The last chunk is trimmed so that exactly kTotal bytes are written and the reader's final
      // read can be satisfied.
      chunk.resize(std::min<std::uint64_t>(chunkSize(random), kTotal - written));
      for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = StreamByte(written + i);
      while (!buffer.Write(chunk)) std::this_thread::yield();  // full: wait for the reader
      written += chunk.size();
    }
  });

  std::mt19937 random(11);
  std::uniform_int_distribution<std::size_t> readSize(1, kMaxChunk);
  std::vector<std::uint8_t> data(kMaxChunk);
  std::uint64_t read = 0;
  std::uint64_t wrongBytes = 0;
  std::uint32_t highest = 0;
  while (read < kTotal) {
    // The length is capped at what is still to come, because a read of more than the writer will
    // ever store would be refused forever.
    const auto len =
        static_cast<std::size_t>(std::min<std::uint64_t>(readSize(random), kTotal - read));
    const std::span<std::uint8_t> target(data.data(), len);
    // A Read is refused whole while fewer than len bytes are stored. The loop then waits for the
    // writer's event and retries with a new random length.
    if (!buffer.Read(target)) {
      event->Wait(100);
      continue;
    }
    // Wrong bytes are counted rather than asserted, so that one mismatch does not stop the reader
    // while the writer is still blocked on a full ring.
    for (std::size_t i = 0; i < len; ++i) wrongBytes += data[i] != StreamByte(read + i);
    read += len;
    std::uint32_t amount = 0;
    std::uint32_t high = 0;
    buffer.GetAmounts(amount, high);
    // The running maximum of amount and high mark shows that the ring was filled at all and never
    // beyond kSize.
    highest = std::max({highest, amount, high});
  }
  writer.join();

  EXPECT_EQ(wrongBytes, 0u);
  EXPECT_EQ(buffer.Amount(), 0u);
  EXPECT_FALSE(buffer.BufferCleared());
  EXPECT_GT(highest, 0u);
  EXPECT_LE(highest, TCircularBuffer::kSize);
}

TEST(CircularBufferStressTest, ReaderWaitingOnTheEventWakesWhenAnotherThreadWrites) {
  const auto event = std::make_shared<TQV_Event>(TQV_Event::ResetMode::Auto, true);
  TCircularBuffer buffer(-1, event);
  std::atomic<bool> readerWaits{false};
  bool woken = false;
  std::string received;

  std::jthread reader([&] {
    // The failed peek resets the event, so the wait below sleeps until the next write.
    if (!buffer.PeekAnsiString(3).empty()) return;
    readerWaits = true;
    // The long timeout only bounds a hang. If the wait times out, Wait returns false and the check
    // on woken fails.
    woken = event->Wait(60'000);
    received = buffer.ReadAnsiString(3);
  });
  while (!readerWaits) std::this_thread::yield();
  ASSERT_TRUE(buffer.WriteAnsiString("abc"));
  reader.join();

  EXPECT_TRUE(woken);
  EXPECT_EQ(received, "abc");
}

}  // namespace
}  // namespace zyn
