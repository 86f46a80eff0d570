import { ref, type Ref } from 'vue'
import { useI18n } from 'vue-i18n'
import { toasts } from '../stores/toasts'

export interface ListChange {
  /** Message key of the toast once the change is made. */
  doneKey: string
  /** What the view's error box says about a failed change. */
  failure: (err: unknown) => string
  /** Closes the dialog the change came from; called once the change succeeded, before the reload. */
  close?: () => void
}

/**
 * Changes to the items of a list view. `change` runs one; on success it closes
 * the dialog, reloads the list and confirms with a toast, on failure it puts
 * the text for it in `error` and leaves the dialog open. `busy` is true while
 * a change runs, so dialogs can disable their submit buttons.
 */
export function useListChange(reload: () => Promise<unknown>, error: Ref<string>) {
  const { t } = useI18n()
  const busy = ref(false)

  async function change(action: () => Promise<unknown>, { doneKey, failure, close }: ListChange) {
    busy.value = true
    try {
      await action()
      close?.()
      await reload()
      toasts.show(t(doneKey))
    } catch (err) {
      error.value = failure(err)
    } finally {
      busy.value = false
    }
  }

  return { busy, change }
}
