// Upgrades of tasks written in older formats.
//
// Old tasks ran a flat list of scripts (`script_ids` with `script_arguments`) and
// had an automatic switch with an interval instead of a trigger; old steps had no
// type. These functions bring such records up to the current model. They are
// pure: the store decides when to run them and when to write the result.
#pragma once

#include <vector>

#include "taskmanager/task_model.h"

namespace qel::taskmanager {

// Every step without a type, at any depth, becomes a "script" step that continues
// on error (old scripts never stopped the run); typed steps are left as they are.
void MigrateSteps(std::vector<TaskStep>& steps);

// A task with no steps but script ids gets one untyped step per id ("<task id>-<position>",
// that script's arguments), and its legacy lists are cleared. Returns whether the
// task changed. Tasks with steps keep their legacy lists untouched.
bool MigrateLegacyScripts(Task& task);

// The trigger a task without one gets when loaded: an enabled interval trigger
// when the old automatic switch was on with a positive interval, else a manual one
// that is off.
Trigger TriggerFromLegacyFields(const Task& task);

}  // namespace qel::taskmanager
