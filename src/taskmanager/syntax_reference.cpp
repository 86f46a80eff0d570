// The reference text given to the AI model before it writes a task definition.
// It must agree with the model (task_model.h) and with ValidateTaskDefinition:
// the tests decode and validate both examples.
#include <string>
#include <string_view>

#include "taskmanager/task_definition.h"

namespace qel::taskmanager {
namespace {

// The reference is Markdown in Chinese describing the top-level fields, parameters, each step
// type, conditions, each trigger type and the tools for running and viewing tasks. It ends with
// the heading of section 9 and a newline and no body, because TaskSyntaxReference appends the
// worked examples directly after it. The raw-string delimiter "md" lets the text contain quotes,
// backslashes and JSON braces verbatim; the "\n" inside the foreach examples therefore stays a
// two-character JSON escape rather than a newline.
constexpr std::string_view kReference = R"md(# 任务 JSON 语法参考

## 1. 简介
任务以 JSON 定义（不要使用 pipeline 文本语言）。创建任务前，先用 "script_list" 工具查到要运行的脚本 id，用 "ssh_list_connections" 工具查到目标连接 id。

## 2. 顶层字段
- `name`（文本，必填）：任务名称
- `description`（文本）：任务说明
- `connection_ids`（整数列表）：默认目标连接，运行时依次在每个连接上执行
- `params`（TaskParam 列表）：运行时参数，步骤中以 {{参数名}} 引用
- `steps`（Step 列表）：步骤，任务真正执行的内容
- `trigger`（Trigger）：触发方式，省略时为手动触发
- `use_sudo`（布尔）：以 sudo 运行脚本
- `ai_auto_approve`（布尔）：存在 ai_mode="act" 的 AI 步骤时必须为 true
不要传入以下由系统维护的字段：`id`、`created_at`、`updated_at`、`last_executed_at`、`pipeline_script`。

## 3. TaskParam
```json
{"name": "threshold", "type": "int", "default_value": "80", "required": true, "description": "阈值"}
```
type 可取 "string"、"int"、"bool"、"password"（也可为空）。name 必须非空且不重复。步骤中用 {{threshold}} 引用参数值。

## 4. Step（省略 type 即为 "script"）
- 脚本步骤：`{"id": "s1", "order": 0, "type": "script", "script_id": 3, "arguments": [{"name": "host", "type": "string", "default_value": "{{host}}", "required": false, "description": ""}], "result_name": "out", "continue_on_error": false}`
  必须提供 `script_id` 或 `inline_script` 之一；内联脚本示例：`{"type": "script", "inline_script": "df -h", "inline_language": "bash", "result_name": "disk"}`
  result_name 保存输出，之后以 {{out}} 引用。
- 条件步骤：`{"type": "if", "if_condition": {...}, "then_steps": [...], "else_steps": [...]}`
- 循环步骤（count）：`{"type": "loop", "loop": {"kind": "count", "count": "3"}, "body_steps": [...]}`
- 循环步骤（foreach）：`{"type": "loop", "loop": {"kind": "foreach", "source": "{{hosts}}", "separator": "\n", "item_name": "host"}, "body_steps": [...]}`，循环体内以 {{host}} 引用当前项。
- AI 步骤：`{"type": "ai", "ai_mode": "analyze", "ai_instruction": "分析 {{out}} 中的错误"}`
  ai_mode 为 "analyze"（默认，只分析）或 "act"（调用工具执行操作）；存在 act 步骤时任务必须设置 ai_auto_approve=true。
  ai_instruction 可以包含 $$ 全局变量（例如 $$qelConn.web01.host），运行时解析。
- `{"type": "break"}` 与 `{"type": "continue"}` 控制所在循环，不能包含子步骤。
步骤最多嵌套 20 层。

## 5. Condition
```json
{"combinator": "AND", "clauses": [{"left": "{{out}}", "operator": "contains", "right": "{{threshold}}"}]}
```
combinator 为 "AND" 或 "OR"。operator 可取：==、!=、>、<、>=、<=、contains、matches（RE2 正则）、isEmpty、notEmpty。left 与 right 两侧都支持 {{...}} 模板。

## 6. Trigger
- 手动（默认）：`{"type": "manual"}`
- 定时间隔：`{"type": "interval", "enabled": true, "interval_seconds": 300}`
- Cron（5 个字段：分 时 日 月 周）：`{"type": "cron", "enabled": true, "cron_expr": "0 9 * * *"}`
- 监控：`{"type": "monitor", "enabled": true, "monitor": {"source": "system", "connection_id": 1, "params": {"process_name": "nginx"}, "condition": {"combinator": "AND", "clauses": [{"left": "{{cpu}}", "operator": ">", "right": "80"}]}, "cooldown_seconds": 60}}`
- 事件：`{"type": "event", "enabled": true, "event": {"source": "log", "connection_id": 1, "path": "/var/log/app.log", "pattern": "ERROR", "cooldown_seconds": 30}}`
- AI：`{"type": "ai", "enabled": true, "ai": {"resource": "log", "connection_id": 1, "path": "/var/log/app.log", "policy": "出现连续的数据库连接失败时触发"}}`
monitor.source 可取 system、http、database、redis、mongodb、tunnel；event.source 可取 file、log；ai.resource 可取 ssh、log、http、database、redis、mongodb、tunnel。

## 7. 调用任务
- 立即运行：使用 "task_run" 工具并传入任务 id；可以传入运行时参数值，也可以传入覆盖用的连接 id 列表。
- 查看定义：使用 "task_view" 工具；查看运行记录：使用 "task_records" 工具。

## 8. 重要说明
- `pipeline_script` 只是编辑器的回显，不是执行依据；任务执行以 `steps` 为准。
- act 模式会运行 AI Agent 执行写操作，必须设置 `ai_auto_approve`=true，否则创建会被拒绝。
- 字段名必须完全一致；多余或拼错的字段会导致创建失败。

## 9. 完整示例
)md";

// Both views refer to string literals, so the table needs no storage of its own and stays valid
// for the whole program.
struct Example {
  std::string_view title;
  std::string_view json;
};

// The first example shows a script step with an inline script, an if step, a foreach loop, two
// connections and a cron trigger; the second shows an ai step in act mode with an interval trigger
// and sets ai_auto_approve to true, as section 4 of the reference demands for act steps. Any edit
// here must keep each JSON text a valid task definition.
constexpr Example kExamples[] = {
    {"巡检任务（if 条件 + loop 循环 + 多连接）", R"json({
  "name": "每日巡检",
  "description": "检查磁盘使用率，超过阈值时执行清理脚本，并逐台检查主机连通性",
  "connection_ids": [1, 2],
  "params": [
    {"name": "threshold", "type": "int", "default_value": "80", "required": true, "description": "磁盘使用率阈值（%）"}
  ],
  "steps": [
    {"id": "s1", "order": 0, "type": "script", "inline_script": "df -h / | awk 'NR==2 {print $5}'", "inline_language": "bash", "result_name": "disk"},
    {"id": "s2", "order": 1, "type": "if",
     "if_condition": {"combinator": "OR", "clauses": [{"left": "{{disk}}", "operator": "contains", "right": "{{threshold}}"}]},
     "then_steps": [{"id": "s2-1", "order": 0, "type": "script", "script_id": 3}],
     "else_steps": []},
    {"id": "s3", "order": 2, "type": "loop",
     "loop": {"kind": "foreach", "source": "{{hosts}}", "separator": "\n", "item_name": "host"},
     "body_steps": [{"id": "s3-1", "order": 0, "type": "script", "script_id": 5,
                     "arguments": [{"name": "host", "type": "string", "default_value": "{{host}}", "required": true, "description": "要检查的主机"}]}]}
  ],
  "trigger": {"type": "cron", "enabled": true, "cron_expr": "0 9 * * *"},
  "use_sudo": false
})json"},
    {"自动修复任务（ai act 步骤 + interval 触发）", R"json({
  "name": "nginx 自动修复",
  "description": "每 5 分钟检查 nginx，未运行时由 AI 重启并确认恢复",
  "connection_ids": [1],
  "steps": [
    {"id": "s1", "order": 0, "type": "script", "inline_script": "systemctl is-active nginx || true", "inline_language": "bash", "result_name": "status"},
    {"id": "s2", "order": 1, "type": "ai", "ai_mode": "act",
     "ai_instruction": "如果 {{status}} 显示 nginx 没有在运行，请使用命令工具执行 systemctl restart nginx 重启服务，然后检查 nginx 进程，确认服务已恢复运行。"}
  ],
  "trigger": {"type": "interval", "enabled": true, "interval_seconds": 300},
  "ai_auto_approve": true
})json"},
};

}  // namespace

// Each example is appended as a "### " heading with its title followed by a fenced json block.
// Trace: the reference ends "完整示例\n", so the first heading begins on the next line; the block
// closes with "```\n", and the '\n' added before the second example leaves one blank line between
// the two.
std::string TaskSyntaxReference() {
  std::string out(kReference);
  bool first = true;
  for (const auto& example : kExamples) {
    // The flag skips the separator before the first example, since the reference already ends with
    // a newline.
    if (!first) out += '\n';
    first = false;
    out += "### ";
    out += example.title;
    out += "\n```json\n";
    out += example.json;
    out += "\n```\n";
  }
  return out;
}

}  // namespace qel::taskmanager
