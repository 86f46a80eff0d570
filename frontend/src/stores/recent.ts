import { reactive } from 'vue'
import { addRecent, parseRecent, RECENT_STORAGE_KEY, type RecentItem } from '../lib/recentItems'

const state = reactive({ items: parseRecent(localStorage.getItem(RECENT_STORAGE_KEY)) })

function persist() {
  localStorage.setItem(RECENT_STORAGE_KEY, JSON.stringify(state.items))
}

export const recent = {
  state,
  add(item: Omit<RecentItem, 'ts'>) {
    state.items = addRecent(state.items, { ...item, ts: Date.now() })
    persist()
  },
  clear() {
    state.items = []
    persist()
  },
}
