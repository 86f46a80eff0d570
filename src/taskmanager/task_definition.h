// Task definitions written by an AI model: strict decoding, validation, and the
// reference text that tells the model how to write them.
//
// Every message is English and goes back to the model as it stands, so it can
// correct its definition and try again. Definitions from the page or the command
// line do not pass through here. All functions are pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "taskmanager/task_model.h"
#include "utils/error.h"

namespace qel::taskmanager {

// Deepest step list validation accepts, counted from the top list (level 0).
inline constexpr int kMaxValidatedStepDepth = 20;

// Blank text gives an empty list. Otherwise the first JSON value of the text is
// read strictly (unknown keys at any depth fail, naming the key); failures read
// "invalid params JSON: <decoder message>".
Result<std::vector<TaskParam>> DecodeTaskParams(std::string_view text);

// As DecodeTaskParams ("invalid steps JSON: ..."), then MigrateSteps: untyped
// steps become "script" steps that continue on error.
Result<std::vector<TaskStep>> DecodeTaskSteps(std::string_view text);

// Blank text gives no trigger; otherwise one trigger ("invalid trigger JSON: ...").
Result<std::optional<Trigger>> DecodeTrigger(std::string_view text);

// Checks parameters, steps, the rule that an "act" AI step needs ai_auto_approve,
// and the trigger, in that order; the first failure is the error.
Result<void> ValidateTaskDefinition(const std::vector<TaskParam>& params,
                                    const std::vector<TaskStep>& steps,
                                    const std::optional<Trigger>& trigger, bool ai_auto_approve);

// The Markdown reference for the model, followed by two complete examples.
std::string TaskSyntaxReference();

}  // namespace qel::taskmanager
