import { describe, expect, it } from 'vitest'
import { moveItem, parseJumpHosts, setJumpHosts } from '../../src/lib/jumpHosts'

describe('parseJumpHosts', () => {
  it.each<[string | undefined | null, number[]]>([
    [undefined, []],
    [null, []],
    ['', []],
    ['3', [3]],
    ['3;7', [3, 7]],
    // An empty part and a non-number between the ids are dropped.
    ['3;;x;5', [3, 5]],
    [' 3 ; 5 ', [3, 5]],
    ['4;4', [4, 4]],
    ['5;3;1', [5, 3, 1]],
    ['1.5;2', [2]],
    ['12abc;9', [9]],
    [';;;', []],
  ])('%j', (text, want) => expect(parseJumpHosts(text)).toEqual(want))
})

describe('setJumpHosts', () => {
  it('drops unset entries and keeps the order of the rest', () => {
    expect(setJumpHosts([0, 5, 0, 2, -1, 9])).toEqual([5, 2, 9])
  })
})

describe('moveItem', () => {
  it.each([
    [0, 2, ['b', 'c', 'a']],
    [2, 0, ['c', 'a', 'b']],
    [1, 1, ['a', 'b', 'c']],
    [5, 0, ['a', 'b', 'c']],
  ])('from %i to %i', (from, to, want) => {
    const list = ['a', 'b', 'c']
    expect(moveItem(list, from, to)).toEqual(want)
    expect(list).toEqual(['a', 'b', 'c'])
  })
})
