import { ref } from 'vue'
import { useI18n } from 'vue-i18n'
import { importSummary } from '../lib/importFile'
import { useErrorText } from './useErrorText'

export interface ImportLine {
  kind: 'info' | 'success' | 'error'
  text: string
}

// Long enough to read the summary of a finished import before the dialog closes.
const CLOSE_AFTER_MS = 1500

/**
 * State of a connection import dialog: the status line under its form and
 * whether an import is running. `imported` is called a moment after an
 * import succeeds; a failed one leaves the dialog open for another try.
 */
export function useImportStatus(imported: () => void) {
  const { t } = useI18n()
  const errorText = useErrorText()
  const line = ref<ImportLine | null>(null)
  const busy = ref(false)

  function show(kind: ImportLine['kind'], text: string) {
    line.value = { kind, text }
  }

  /** Takes the file chosen in a file input and clears the input, so choosing the same file again is seen. */
  function takeFile(e: Event): File | undefined {
    const input = e.target as HTMLInputElement
    const file = input.files?.[0]
    input.value = ''
    return file
  }

  /** Shows `progress`, runs the import, then the backend's summary or the failure. */
  async function run(progress: string, importText: () => Promise<string>) {
    busy.value = true
    show('info', progress)
    try {
      show('success', importSummary(await importText(), t('ssh.importDone')))
      setTimeout(imported, CLOSE_AFTER_MS)
    } catch (err) {
      show('error', t('ssh.importFailed') + errorText(err))
      busy.value = false
    }
  }

  return { line, busy, show, takeFile, run }
}
