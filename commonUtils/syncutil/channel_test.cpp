/*
 * Checks how Channel's sends, receives and Close meet, with and without a second thread.
 */
#include "commonUtils/syncutil/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace syncutil {
namespace {

TEST(Channel, UnbufferedSendWaitsForTheReceiver) {
  Channel<int> channel;
  std::atomic<bool> delivered{false};
  std::jthread sender([&] {
    EXPECT_TRUE(channel.Send(7));
    delivered = true;
  });
  EXPECT_EQ(channel.Receive(), 7);
  sender.join();
  EXPECT_TRUE(delivered);
}

TEST(Channel, CloseDrainsThenEnds) {
  Channel<int> channel(2);
  EXPECT_TRUE(channel.Send(1));
  EXPECT_TRUE(channel.Send(2));
  channel.Close();
  // The queue is full here, so without the Close before it this Send would block the only thread.
  EXPECT_FALSE(channel.Send(3));
  EXPECT_EQ(channel.Receive(), 1);
  EXPECT_EQ(channel.Receive(), 2);
  EXPECT_EQ(channel.Receive(), std::nullopt);
}

TEST(Channel, CloseReleasesABlockedSender) {
  Channel<int> channel;
  std::jthread sender([&] { channel.Send(1); });
  // Close may come before or after the sender queues its value, so Send's result is left
  // unchecked.
  channel.Close();
  sender.join();  // would hang if Close left the sender waiting
}

}  // namespace
}  // namespace syncutil
