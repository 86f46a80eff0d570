import { describe, expect, it } from 'vitest'
import { importSummary, isCsvFileName } from '../../src/lib/importFile'

describe('isCsvFileName', () => {
  it.each([
    ['servers.csv', true],
    ['a.b.csv', true],
    ['servers.CSV', false],
    ['servers.Csv', false],
    ['servers.csv.txt', false],
    ['csv', false],
  ])('%s', (name, want) => expect(isCsvFileName(name)).toBe(want))
})

describe('importSummary', () => {
  it.each([
    ['导入完成！成功导入 2 项，跳过 0 项已存在的配置', '导入完成！成功导入 2 项，跳过 0 项已存在的配置'],
    ['', 'done'],
    ['  ', 'done'],
    [null, 'done'],
  ])('%j', (summary, want) => expect(importSummary(summary, 'done')).toBe(want))
})
