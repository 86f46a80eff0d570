#include "app/csv_import.h"

#include <gtest/gtest.h>

#include <map>

#include "app/csv_reader.h"

namespace qel::app {
namespace {

using Fields = std::vector<std::string>;

std::vector<Fields> FieldsOf(std::string_view text) {
  auto records = ReadCsv(text);
  EXPECT_TRUE(records.has_value()) << (records ? "" : records.error().message());
  std::vector<Fields> out;
  if (records) {
    for (const auto& r : *records) out.push_back(r.fields);
  }
  return out;
}

TEST(CsvReaderTest, FollowsRfc4180) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<Fields> want;
  };
  const Case cases[] = {
      {"plain", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
      {"crlf and trailing break", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}, {""}}},
      {"bom dropped", "\xEF\xBB\xBFname,x\n1,2", {{"name", "x"}, {"1", "2"}}},
      {"quoted comma", "\"a,b\",c", {{"a,b", "c"}}},
      {"doubled quote", "\"say \"\"hi\"\"\",x", {{"say \"hi\"", "x"}}},
      {"line break in quotes", "\"l1\nl2\r\nl3\",x\ny", {{"l1\nl2\r\nl3", "x"}, {"y"}}},
      {"empty quoted fields", "\"\",\"\"\n", {{"", ""}, {""}}},
      {"empty fields", ",,", {{"", "", ""}}},
      {"bare quote inside unquoted field", "pa\"ss,x", {{"pa\"ss", "x"}}},
      {"lone carriage return is data", "a\rb,c", {{"a\rb", "c"}}},
      {"empty text", "", {{""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(FieldsOf(c.text), c.want) << c.name;
}

TEST(CsvReaderTest, RefusesTextThatWouldShiftColumns) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"h\n\"never closed,x\n", "CSV 文件格式错误：第 2 行的引号没有闭合"},
      {"\"ab\"c,d", "CSV 文件格式错误：第 1 行的引号后有多余的字符"},
  };
  for (const auto& c : cases) {
    auto r = ReadCsv(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message(), c.want);
  }
}

TEST(CsvReaderTest, MarksBlankRecords) {
  auto r = ReadCsv("h\n   \n\"\"\n");
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 4u);
  EXPECT_TRUE((*r)[1].blank);
  EXPECT_FALSE((*r)[2].blank);  // a quoted empty field is written text
  EXPECT_TRUE((*r)[3].blank);
}

// Records what the store was asked to create and answers like the real store
// for duplicate names.
class FakeStore {
 public:
  CreateConnectionFn Creator() {
    return [this](const NewConnection& c) -> Result<void> {
      if (created.contains(c.name)) return Fail("connection name already exists");
      created[c.name] = c;
      return {};
    };
  }
  std::map<std::string, NewConnection> created;
};

const std::string kHeader = std::string(kCsvHeader) + "\n";

TEST(CsvImportTest, TemplateImportsAsDocumented) {
  FakeStore store;
  auto summary = ImportConnectionsFromCsv(std::string(kUtf8Bom) + std::string(CsvTemplateText()), {}, store.Creator());
  ASSERT_TRUE(summary.has_value()) << summary.error().message();
  EXPECT_EQ(*summary, "导入完成！成功导入 3 项，跳过 0 项已存在的配置");
  ASSERT_EQ(store.created.size(), 3u);
  const auto& one = store.created.at("服务器 1");
  EXPECT_EQ(one.auth_method, "password");
  EXPECT_EQ(one.password, "zebra7quilt");
  EXPECT_EQ(one.port, 22);
  EXPECT_EQ(one.group, "default");
  EXPECT_EQ(one.status, "active");
  const auto& two = store.created.at("服务器 2");
  EXPECT_EQ(two.auth_method, "key");
  EXPECT_EQ(two.private_key,
            "-----BEGIN RSA PRIVATE KEY-----\nMIIEpAIBAAKCAQEA...\n-----END RSA PRIVATE KEY-----");
  const auto& three = store.created.at("服务器 3");
  EXPECT_EQ(three.port, 2222);
  EXPECT_EQ(three.sudo_password, "mole_cabinet4567");
}

TEST(CsvImportTest, RowRules) {
  struct Case {
    const char* name;
    std::string rows;
    std::vector<std::string> existing;
    std::string want_summary;
    size_t want_created;
  };
  const Case cases[] = {
      {"six fields and empty port default to 22", "a, h ,,u,p,\n", {}, "导入完成！成功导入 1 项，跳过 0 项已存在的配置", 1},
      {"too few fields", "a,h,22,u,p\n", {},
       "导入完成！成功导入 0 项，跳过 0 项已存在的配置，1 项其他错误\n\n错误详情:\n- 第 2 行：字段数量不足\n", 0},
      {"missing required", "a,,22,u,p,\n", {},
       "导入完成！成功导入 0 项，跳过 0 项已存在的配置，1 项其他错误\n\n错误详情:\n- 第 2 行：缺少必填字段 (name, host, username)\n", 0},
      {"bad port", "a,h,22a,u,p,\n", {},
       "导入完成！成功导入 0 项，跳过 0 项已存在的配置，1 项其他错误\n\n错误详情:\n- 第 2 行：端口号格式错误 '22a'\n", 0},
      {"port out of range", "a,h,70000,u,p,\n", {},
       "导入完成！成功导入 0 项，跳过 0 项已存在的配置，1 项其他错误\n\n错误详情:\n- 第 2 行：端口号格式错误 '70000'\n", 0},
      {"no credentials", "a,h,22,u,,\n", {},
       "导入完成！成功导入 0 项，跳过 0 项已存在的配置，1 项因缺少认证信息失败\n\n错误详情:\n"
       "- 第 2 行：a - 缺少认证信息 (password 和 private_key 不能同时为空)\n", 0},
      {"existing name skipped", "a,h,22,u,p,\n", {"a"}, "导入完成！成功导入 0 项，跳过 1 项已存在的配置", 0},
      {"name repeated in file hits the store", "a,h,22,u,p,\nb,h,22,u,p,\na,h2,22,u,p,\n", {},
       "导入完成！成功导入 2 项，跳过 0 项已存在的配置，1 项其他错误\n\n错误详情:\n"
       "- 第 4 行：创建连接失败 - connection name already exists\n", 2},
      {"blank rows ignored, rows numbered by record", "\n  \na,h,22,u,,\n", {},
       "导入完成！成功导入 0 项，跳过 0 项已存在的配置，1 项因缺少认证信息失败\n\n错误详情:\n"
       "- 第 4 行：a - 缺少认证信息 (password 和 private_key 不能同时为空)\n", 0},
      {"trailing empty record after header", "", {}, "导入完成！成功导入 0 项，跳过 0 项已存在的配置", 0},
      {"unicode spaces trimmed", "\u3000a\u00a0,h,22,u,p,\n", {}, "导入完成！成功导入 1 项，跳过 0 项已存在的配置", 1},
  };
  for (const auto& c : cases) {
    FakeStore store;
    auto summary = ImportConnectionsFromCsv(kHeader + c.rows, c.existing, store.Creator());
    ASSERT_TRUE(summary.has_value()) << c.name << ": " << summary.error().message();
    EXPECT_EQ(*summary, c.want_summary) << c.name;
    EXPECT_EQ(store.created.size(), c.want_created) << c.name;
  }
}

TEST(CsvImportTest, HeaderAloneIsAnError) {
  FakeStore store;
  auto r = ImportConnectionsFromCsv(kCsvHeader, {}, store.Creator());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "CSV 文件格式错误：缺少数据行");
}

TEST(CsvImportTest, ErrorListsStopAfterElevenLines) {
  std::string rows;
  for (int i = 0; i < 12; ++i) rows += "n" + std::to_string(i) + ",h,22,u,,\n";
  for (int i = 0; i < 3; ++i) rows += "x,h,bad,u,p,\n";
  FakeStore store;
  auto summary = ImportConnectionsFromCsv(kHeader + rows, {}, store.Creator());
  ASSERT_TRUE(summary.has_value());
  std::string want = "导入完成！成功导入 0 项，跳过 0 项已存在的配置，12 项因缺少认证信息失败，3 项其他错误\n\n错误详情:\n";
  for (int i = 0; i < 11; ++i) {
    want += "- 第 " + std::to_string(i + 2) + " 行：n" + std::to_string(i) +
            " - 缺少认证信息 (password 和 private_key 不能同时为空)\n";
  }
  want += "... (更多认证错误请查看日志)\n";
  for (int i = 0; i < 3; ++i) want += "- 第 " + std::to_string(14 + i) + " 行：端口号格式错误 'bad'\n";
  EXPECT_EQ(*summary, want);
}

}  // namespace
}  // namespace qel::app
