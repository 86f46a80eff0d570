/*
 * Upgrades legacy task records in place. MigrateSteps types untyped steps recursively,
 * MigrateLegacyScripts turns script_ids into steps, and TriggerFromLegacyFields derives a trigger
 * from auto_enabled and auto_interval.
 */
#include "taskmanager/task_migration.h"

#include <fmt/format.h>

namespace qel::taskmanager {

void MigrateSteps(std::vector<TaskStep>& steps) {
  for (auto& step : steps) {
    if (step.type.empty()) {
      step.type = kStepScript;
      step.continue_on_error = true;
    }
    MigrateSteps(step.then_steps);
    MigrateSteps(step.else_steps);
    MigrateSteps(step.body_steps);
  }
}

bool MigrateLegacyScripts(Task& task) {
  if (!task.steps.empty() || task.script_ids.empty()) return false;
  for (size_t i = 0; i < task.script_ids.size(); ++i) {
    TaskStep step;
    // For task id "t1" the steps get ids "t1-0", "t1-1" and so on. They stay untyped until
    // MigrateSteps runs over them.
    step.id = fmt::format("{}-{}", task.id, i);
    step.order = static_cast<int64_t>(i);
    step.script_id = task.script_ids[i];
    if (auto it = task.script_arguments.find(task.script_ids[i]); it != task.script_arguments.end()) {
      step.arguments = it->second;
    }
    task.steps.push_back(std::move(step));
  }
  task.script_ids.clear();
  task.script_arguments.clear();
  return true;
}

Trigger TriggerFromLegacyFields(const Task& task) {
  Trigger t;
  if (task.auto_enabled && task.auto_interval > 0) {
    t.type = kTriggerInterval;
    t.enabled = true;
    t.interval_seconds = task.auto_interval;
  } else {
    t.type = kTriggerManual;
  }
  return t;
}

}  // namespace qel::taskmanager
