import { reactive } from 'vue'
import { notifications } from './notifications'

export type ToastType = 'success' | 'error' | 'info'

export interface Toast {
  id: number
  type: ToastType
  message: string
}

const state = reactive({ list: [] as Toast[] })
let counter = 0

export const toasts = {
  state,

  /** Success and info toasts go away by themselves; errors stay until closed. */
  show(message: string, type: ToastType = 'success', durationMs = 2500) {
    const toast: Toast = { id: counter++, type, message }
    state.list.push(toast)
    notifications.addInternal(message, type)
    if (type !== 'error') setTimeout(() => toasts.close(toast.id), durationMs)
  },

  close(id: number) {
    state.list = state.list.filter((t) => t.id !== id)
  },
}
