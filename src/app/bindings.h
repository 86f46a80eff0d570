// Registration of every page binding of App with the dispatcher.
//
// Each part of the program registers its own bindings from its own file
// (app_bindings_core.cpp, app_backup.cpp, ...): declare the function here and
// call it from RegisterAppBindings. The binding name is the page's method name.
#pragma once

#include "app/app.h"
#include "bridge/dispatcher.h"

namespace qel::app {

// All bindings; App must outlive the dispatcher's use.
void RegisterAppBindings(bridge::Dispatcher& dispatcher, App& app);

void RegisterFrameBindings(bridge::Dispatcher& dispatcher, App& app);
void RegisterSettingsBindings(bridge::Dispatcher& dispatcher, App& app);
void RegisterNotificationBindings(bridge::Dispatcher& dispatcher, App& app);
void RegisterUserBindings(bridge::Dispatcher& dispatcher, App& app);
void RegisterKeyBindings(bridge::Dispatcher& dispatcher, App& app);
void RegisterConnectionBindings(bridge::Dispatcher& dispatcher, App& app);
void RegisterConnectionTestBindings(bridge::Dispatcher& dispatcher, App& app);

}  // namespace qel::app
