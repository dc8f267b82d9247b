// The demo form on the window-less host: the program's modules started, the
// manual clock installed, TForm1 created as the program creates it and laid
// out for manual frames.
#pragma once

#include "app/Troupeview.Headless.h"
#include "app/Troupeview.Startup.h"
#include "app/Unit1.h"
#include "lib/rendering/Karvona.Viewport.h"
#include "lib/scene/Karvona.Model.h"
#include "platform/fmx/Application.h"
#include "platform/fmx/Timer.h"

#include <gtest/gtest.h>

#include <memory>

class Form1Test : public ::testing::Test
{
protected:
  void SetUp() override
  {
    Clock = std::make_shared<TManualClock>();
    TTimerService::Instance().SetClock(Clock);
    StartTroupeviewModules();
    Application.Initialize();
    Application.CreateForm(Form);
    ASSERT_NE(Form, nullptr);
    ASSERT_TRUE(PrepareManualFrames(*Form));
  }
  void TearDown() override
  {
    Application.DestroyForms();
    StopTroupeviewModules();
    TTimerService::Instance().SetClock(nullptr);
  }

  // The 17 figures: the character, then Copy1 to Copy16.
  std::vector<TKarvonaModel*> Figures() const
  {
    std::vector<TKarvonaModel*> figures{Form->Character()};
    const std::vector<TKarvonaModel*> copies = Form->Characters();
    figures.insert(figures.end(), copies.begin(), copies.end());
    return figures;
  }

  std::shared_ptr<TManualClock> Clock;
  TForm1* Form = nullptr;
};
