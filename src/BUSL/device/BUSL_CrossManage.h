// Crosspoint manager: routes input-card lanes to the scalers of the output cards through the
// two crosspoint chips, and turns the chips' temperature into the crosspoint fan's duty.
//
// Threads: Source_Channel_Switch runs under the write lock of the screen being split;
// CrosspointTempFanHandle and GetCrossFanSpeed may run on any thread (no periodic caller is
// started yet). The chip driver serialises its register accesses itself; temp, fan_speed_read
// and fan_speed_set are atomics so that readers on other threads see whole values.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "DAT/DAT_DataClass.h"
#include "MIO/MIO_CrossPointChip.h"

class BUSL_CrossManage {
 public:
  std::unique_ptr<DAT_DataClass> CrossData;  // not used by the operations below
  std::unique_ptr<MIO_M21167Class> M21167;
  std::atomic<int16_t> temp{0};            // last chip temperature, degrees Celsius
  std::atomic<int16_t> fan_speed_read{0};  // last fan speed read
  std::atomic<uint8_t> fan_speed_set{0};   // last duty step 0..10

  // Creates and initialises the chip driver and its lane table; the driver's Init result.
  int Init();
  void Dispose();
  // Connects an input interface to a scaler of an output card: 1 switched, 0 already in place
  // or refused / failed. Input slots 0-19 and odd 21-59, interface 0-3, output slots even
  // 20-58, scaler 0-15; anything else is refused with a log and the chips are not touched.
  int Source_Channel_Switch(int in_slot, int in_channel, int out_slot, int scaler);
  // 1 switched (read back correctly), 0 unchanged or failed.
  int CrosspointChannelSwitch(int chip, uint8_t in_channel, uint8_t out_channel);
  // Reads the chip's temperature and sets the fan duty when its step changed.
  void CrosspointTempFanHandle(int chip);
  // Reads the fan speed into fan_speed_read; 1.
  int GetCrossFanSpeed();
  // Mean of ten readings of one sensor without the highest and the lowest; 0 for point > 3.
  int ReadCrosspointTemp(int chip, int point);

  void InputCard_Mvr_Channel_Switch() {}
  void InputCard_Mvr2_Channel_Switch_forInput() {}
  void OutputCard_Mvr_Channel_Switch() {}
  void VpucardChannelSwitch() {}
  void Vpucard2OutputcardChannelSwitch() {}
};

std::unique_ptr<BUSL_CrossManage> BUSL_CreateCrossManageStruct();

// Temperature (degrees Celsius) of a sensor code: the table for 0..15, 50 above.
int CrossTempFromCode(int code);
// Fan duty step 0..10 for a temperature.
int CrossFanStep(int temperature);
