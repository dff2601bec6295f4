/*
 * Checks the mark's text in both directions and the judgement of whether a writer still runs. The
 * judgement is tried on real processes, one alive, one ended and one zombie, under several clock
 * steps, and then on chosen process entries for a kernel thread and a hidden start. Tables pair
 * each mark with the expected answer.
 */
#include "core/writer_mark.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "posix/this_machine.h"
#include "tests/support/lock_holders.h"
#include "tests/support/process_views.h"

namespace bt {
namespace {

// Well formed as a boot id (32 lowercase hex digits), so a mismatch comes from its value, not its
// shape.
const std::string kOtherBoot(32, 'e');

TEST(WriterMark, TextHoldsTheIdTheStartAndTheBootAndNothingElse) {
  const WriterMark full{4242, ProcessStart{123456, "d7f805c8a18a4501896b4421368a9dd5"}};
  EXPECT_EQ(writer_mark_text(full), "4242-123456-d7f805c8a18a4501896b4421368a9dd5");
  EXPECT_EQ(parse_writer_mark(writer_mark_text(full)), full);
  // The parentheses keep the macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(parse_writer_mark("4242"), (WriterMark{4242, std::nullopt}));
  // Among these, "-1" leaves the id part empty, and the "-1" at the end of a full mark stays in
  // the boot part, since parsing splits at two hyphens only.
  for (const char* other : {
           "", "42x", "-1", "1234567890",  // more digits than any id has
           "4242-", "4242-123456", "4242-123456-", "4242--d7f805c8a18a4501896b4421368a9dd5",
           "4242-12a-d7f805c8a18a4501896b4421368a9dd5",
           "4242-123456-D7F805C8A18A4501896B4421368A9DD5",
           "4242-123456-d7f805c8-a18a-4501-896b-4421368a9dd5",  // as the kernel writes it
           "4242-123456-d7f805c8a18a4501896b4421368a9dd",
           "4242-123456-d7f805c8a18a4501896b4421368a9dd5-1",
           "4242-99999999999999999999-d7f805c8a18a4501896b4421368a9dd5",  // past 64 bits
       })
    EXPECT_EQ(parse_writer_mark(other), std::nullopt) << other;
}

// Once the writer has ended, its id may belong to another process, in this
// boot or after the machine started anew; the start in the mark tells them
// apart, on no clock that anyone sets.
TEST(WriterMark, TellsItsWriterFromEveryLaterProcessWithItsIdHoweverTheClockWasSet) {
  test::LockHolders holders;
  ASSERT_TRUE(holders.ok());
  const std::optional<ProcessStart> started = process_start(holders.live, this_machine());
  ASSERT_TRUE(started) << "/proc does not tell when a process started";
  // One tick is the smallest difference: id and boot still match, so the ticks alone must tell the
  // two processes apart.
  const ProcessStart earlier{started->ticks - 1, started->boot};
  const ProcessStart before_the_boot{started->ticks, kOtherBoot};
  const struct {
    const char* writer;
    WriterMark mark;
    bool runs;
  } cases[] = {
      {"this process", own_writer_mark(this_machine()), true},
      {"alive", {holders.live, started}, true},
      {"alive, its id alone (a name of an older version)", {holders.live, std::nullopt}, true},
      {"ended; its id given again in this boot", {holders.live, earlier}, false},
      {"ended before a reboot; the id given again at the same tick",
       {holders.live, before_the_boot},
       false},
      {"gone", {holders.dead, earlier}, false},
      {"gone, its id alone", {holders.dead, std::nullopt}, false},
      {"zombie", {holders.zombie, std::nullopt}, false},
      {"no process can have it", {0, std::nullopt}, false},
  };
  // Each row must give the same answer whatever the step, since starts are compared by ticks and
  // boot, not by the time of day.
  for (const std::chrono::seconds step : test::kClockSteps) {
    test::SteppedMachine machine(step);
    for (const auto& c : cases)
      EXPECT_EQ(writer_runs(c.mark, machine), c.runs)
          << c.writer << ", clock set by " << step.count() << " s";
  }
  EXPECT_EQ(own_writer_mark(this_machine()).pid, static_cast<long>(::getpid()));
  EXPECT_TRUE(own_writer_mark(this_machine()).start);
}

// What /proc tells or hides.
TEST(WriterMark, AKernelThreadWritesNothingAndAHiddenStartKeepsTheFile) {
  using test::ChosenProcesses;
  ChosenProcesses machine;
  machine.stats[300] = ChosenProcesses::fields('S', 0, 5000);
  // The marks for 301 below include one with this same start of 10, so its false answer must come
  // from program_runs, not from comparing starts.
  machine.stats[301] = ChosenProcesses::fields('S', ChosenProcesses::kKernelThread, 10);
  machine.stats[302] = std::nullopt;  // another user's, under hidepid
  const ProcessStart at_5000{5000, machine.boot};
  const struct {
    const char* writer;
    WriterMark mark;
    bool runs;
  } cases[] = {
      {"a program, started then", {300, at_5000}, true},
      {"its id now a later program's", {300, ProcessStart{4999, machine.boot}}, false},
      {"a kernel thread", {301, ProcessStart{10, machine.boot}}, false},
      {"a kernel thread, its id alone", {301, std::nullopt}, false},
      {"hidden: its start cannot be read", {302, at_5000}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(writer_runs(c.mark, machine), c.runs) << c.writer;
  // Shows that the start of 300 was really read: writer_runs also answers true when it cannot read
  // one, which would let the first row pass for the wrong reason.
  EXPECT_EQ(process_start(300, machine), at_5000);
}

}  // namespace
}  // namespace bt
