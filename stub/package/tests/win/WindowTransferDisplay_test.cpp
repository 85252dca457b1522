/*
 * Checks how WindowTransferDisplay turns ProgressDispatcher calls into bar calls, using a window
 * that only records Restart, Step and Advance.
 */
#include "package/win/WindowTransferDisplay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/TransferProgress.h"
#include "package/win/SetupFlowWin.h"

namespace {

// Records what reaches the bars.
class BarsOnly : public SetupWindow {
 public:
  void Restart(int range) override { bars.push_back("restart " + std::to_string(range)); }
  void Step() override { bars.push_back("step"); }
  void Advance(int steps) override { bars.push_back("advance " + std::to_string(steps)); }
  HWND Handle() override { return nullptr; }
  void SetLabel(const std::string&, const std::string&, int, int) override {}
  void Show(bool) override {}
  void WaitUntilSeen() override {}
  void ShowActivityBar() override {}

  std::vector<std::string> bars;
};

}  // namespace

// Init restarts the bar with the full step count and then moves to the start in one Advance: 769
// gives 768, while 1 and 0 give none. The later Advance(4) arrives unchanged.
TEST(WindowTransferDisplay, BarsStartWhereTheTransferStartsAndMoveByItsSteps) {
  const struct {
    int position, steps;
    std::vector<std::string> bars;
  } cases[] = {
      {1, 11, {"restart 11", "advance 4"}},
      {769, 1281, {"restart 1281", "advance 768", "advance 4"}},  // a partial file continued
      {0, 5, {"restart 5", "advance 4"}},
  };
  for (const auto& c : cases) {
    BarsOnly window;
    WindowTransferDisplay display(&window);
    ProgressDispatcher progress(display, nullptr);
    progress.Init(c.position, c.steps);
    progress.Advance(4, "40/110 BytesArr");
    EXPECT_EQ(window.bars, c.bars) << c.position << " of " << c.steps;
  }
}
