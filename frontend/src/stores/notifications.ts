import { computed, reactive } from 'vue'
import { api, on } from '../api'
import {
  addNotification, fromRecord, fromToast, unreadCount, type NotificationItem, type Placement,
} from '../lib/notifications'

// One notification list per page, shared by every bell and by the toasts.
const state = reactive({ items: [] as NotificationItem[], readAt: 0 })
let internalCounter = 0
let subscribed = false

function add(item: NotificationItem, placement: Placement = 'first') {
  state.items = addNotification(state.items, item, placement)
}

export const notifications = {
  state,
  unread: computed(() => unreadCount(state.items, state.readAt)),

  addInternal(message: string, type: string) {
    add(fromToast(internalCounter++, message, type, Date.now()))
  },

  markRead() {
    state.readAt = Date.now()
  },

  async clear() {
    state.items = []
    try {
      await api.clearNotifications()
    } catch (err) {
      console.error('ClearNotifications failed', err)
    }
  },

  /** The first bell to mount subscribes to live notifications and loads the history. */
  async start() {
    if (subscribed) return
    subscribed = true
    on('notify:new', (r) => add(fromRecord(r, Date.now())))
    try {
      for (const r of await api.getNotifications()) add(fromRecord(r, Date.now()), 'last')
    } catch (err) {
      console.error('GetNotifications failed', err)
    }
  },
}
