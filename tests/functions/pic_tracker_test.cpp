// Following the GOT's address through i386 position-independent code: which
// registers hold it where an instruction addresses memory through them.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "disasm/instruction_facts.h"
#include "functions/operand_addresses.h"

namespace varomby::functions {
namespace {

constexpr int kEax = 0, kEcx = 1, kEbx = 3, kEbp = 5;

struct Step {
  std::vector<std::uint8_t> bytes;
  int thunkRegister;  // the register a called PC thunk loads, or -1
  int reg;            // a register to ask about before the instruction
  bool holdsGot;
};

TEST(PicTrackerTest, FollowsTheGotThroughWritesCopiesAndStackSlots) {
  const std::vector<Step> steps = {
      {{0xE8, 0xFB, 0x0F, 0x00, 0x00}, kEax, kEax, false},  // call the PC thunk for eax
      {{0x05, 0x00, 0x10, 0x00, 0x00}, -1, kEax, false},    // add eax, 1000h: eax holds the GOT after it
      {{0x89, 0x44, 0x24, 0x04}, -1, kEax, true},           // mov [esp+4], eax
      {{0x8B, 0x44, 0x24, 0x50}, -1, kEax, true},           // mov eax, [esp+50h]: a plain value
      {{0x8B, 0x40, 0x68}, -1, kEax, false},                // mov eax, [eax+68h]: a field, not the GOT
      {{0x83, 0xEC, 0x0C}, -1, kEax, false},                // sub esp, 0Ch
      {{0x8B, 0x6C, 0x24, 0x10}, -1, kEbp, false},          // mov ebp, [esp+10h]: the slot of [esp+4]
      {{0x0F, 0xB6, 0x4C, 0x15, 0x10}, -1, kEbp, true},     // movzx ecx, byte [ebp+edx+10h]: a GOT table
      {{0x8B, 0xCD}, -1, kEcx, false},                      // mov ecx, ebp
      {{0x8D, 0x59, 0xF1}, -1, kEcx, true},                 // lea ebx, [ecx-0Fh]
      {{0x8D, 0x4B, 0xF1}, -1, kEbx, false},                // lea ecx, [ebx-0Fh]: ebx never held it
      {{0xE8, 0x00, 0x00, 0x00, 0x00}, -1, kEbp, true},     // call: eax, ecx, edx are the callee's
      {{0x8B, 0x41, 0x04}, -1, kEcx, false},                // mov eax, [ecx+4]
      {{0xC3}, -1, kEbp, true},                             // ret
  };
  InstructionFactsDecoder decoder(CodeMode::kBits32);
  std::vector<InstructionFacts> body;
  std::uint64_t address = 0x1000;
  for (const Step& step : steps) {
    InstructionFacts facts;
    ASSERT_EQ(decoder.Decode(step.bytes, address, facts), static_cast<int>(step.bytes.size())) << address;
    body.push_back(facts);
    address += step.bytes.size();
  }
  PicBase base;
  base.registers = 1u << kEax | 1u << kEbx;
  base.address = 0x3000;
  PicTracker tracker(base, body);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const PicBase& now = tracker.Before(body[i]);
    EXPECT_EQ(now.Holds(steps[i].reg), steps[i].holdsGot) << "instruction " << i;
    EXPECT_EQ(now.address, base.address);
    tracker.After(body[i], steps[i].thunkRegister);
  }
}

TEST(PicTrackerTest, AJoinHoldsTheGotWhereAnyWayInDoes) {
  // call thunk(ebx); add ebx, imm; test eax, eax; je L; mov ebx, eax; L: mov eax, [ebx+8]
  const std::vector<std::vector<std::uint8_t>> code = {{0xE8, 0xFB, 0x0F, 0x00, 0x00},
                                                       {0x81, 0xC3, 0x00, 0x10, 0x00, 0x00},
                                                       {0x85, 0xC0},
                                                       {0x74, 0x02},
                                                       {0x8B, 0xD8},
                                                       {0x8B, 0x43, 0x08}};
  InstructionFactsDecoder decoder(CodeMode::kBits32);
  std::vector<InstructionFacts> body;
  std::uint64_t address = 0x1000;
  for (const auto& bytes : code) {
    InstructionFacts facts;
    ASSERT_GT(decoder.Decode(bytes, address, facts), 0);
    body.push_back(facts);
    address += bytes.size();
  }
  PicBase base;
  base.registers = 1u << kEbx;
  PicTracker tracker(base, body);
  for (std::size_t i = 0; i < body.size(); ++i) {
    const bool holds = tracker.Before(body[i]).Holds(kEbx);
    if (i == 4 || i == 5) {
      EXPECT_TRUE(holds) << "instruction " << i << ": the taken jump still carries the GOT in ebx";
    }
    tracker.After(body[i], i == 0 ? kEbx : -1);
  }
}

}  // namespace
}  // namespace varomby::functions
