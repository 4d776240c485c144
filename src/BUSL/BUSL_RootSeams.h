// The root's implementations of what the domains are handed: the card access of the outputs and
// screens, the layer chassis, the background card port and card memory, the screens' output
// port. Each looks the root's managers up through gpVexlarBox on every call, so a manager that
// does not exist yet reads as empty and writes to it send nothing.
//
// Only the root (and tests and benchmarks that stand on a root) use these; the domains know
// the seams alone.
#pragma once

#include <memory>

#include "BUSL/ipsource/BUSL_IPCSeams.h"
#include "BUSL/screen/BUSL_CardAccess.h"
#include "BUSL/screen/BUSL_ScreenManage.h"
#include "BUSL/selfcheck/BUSL_DeviceSelfCheck.h"

class BUSL_VexlarBoxManage;
class BUSL_LayerChassis;
class BUSL_BKGCardPort;
class BUSL_BKGDDRManage;
class BUSL_ScreenOutputPort;

// The back-board manager and the slot records of the root's device manager. Without a device
// manager (or before its back board exists), writes answer ERR_F_INNERERROR with nothing sent
// and every slot reads as empty.
BUSL_CardAccess BUSL_ChassisCardAccess();

// A layer chassis over a card access and the root's managers (crosspoint, outputs, inputs,
// scaler pools, the device manager's slot functions, input backup and work mode).
std::unique_ptr<BUSL_LayerChassis> BUSL_CreateRootLayerChassis(BUSL_CardAccess access);

// The background card port over the root's device manager (its back board and slot records)
// and the slot groups, and the daemon's background card memory tables over it.
BUSL_BKGCardPort& BUSL_ChassisBKGCardPort();
BUSL_BKGDDRManage& BUSL_ChassisBKGDDR();

// A screen's output port: card requests through the screen's card access, genlock, slot
// records and back-board registers from the root's device manager.
std::unique_ptr<BUSL_ScreenOutputPort> BUSL_CreateChassisScreenOutputPort(BUSL_ScreenManage* screen);

// The self-check's view of the root: the device manager's channels, slot records, back board,
// MCU, fans and power monitors, the crosspoint, the upgrade state, and the screens, whose
// parameters it applies again after a check.
BUSL_SelfCheckPeers BUSL_RootSelfCheckPeers(BUSL_VexlarBoxManage& root);

// The IP sources' peers: decoding-card requests and slot records of the root's device
// manager, the screen list's layer walks and the active reports. Valid for the process.
BUSL_IPCPeers BUSL_RootIPCPeers();

// The multiviewer's card access and its reader of screen and input facts.
class BUSL_MVR_Manage;
void BUSL_RootWireMVR(BUSL_MVR_Manage& mvr);

// Everything above together with root's output manager and background list, as the screen
// list hands it to every screen. The managers must exist already.
BUSL_ScreenPeers BUSL_RootScreenPeers(BUSL_VexlarBoxManage& root);
