import { useI18n } from 'vue-i18n'
import { toasts } from '../stores/toasts'

// The web view may refuse the async clipboard (no secure context, no focus);
// a selected hidden text area with execCommand still works there.
function copyThroughTextArea(text: string): boolean {
  const area = document.createElement('textarea')
  area.value = text
  area.setAttribute('readonly', '')
  area.style.position = 'fixed'
  area.style.opacity = '0'
  document.body.appendChild(area)
  area.select()
  try {
    return document.execCommand('copy')
  } catch {
    return false
  } finally {
    area.remove()
  }
}

export function useClipboard() {
  const { t } = useI18n()
  return async (text: string) => {
    try {
      await navigator.clipboard.writeText(text)
      toasts.show(t('common.copied'))
      return
    } catch {
      // fall through to the text-area copy
    }
    if (copyThroughTextArea(text)) toasts.show(t('common.copied'))
    else toasts.show(t('common.copyFailed'), 'error')
  }
}
