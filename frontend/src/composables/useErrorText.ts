import { useI18n } from 'vue-i18n'
import { errorText, translateErrorCode } from '../lib/errorCodes'

/** Text of a failed call for the user: known "ERR_" codes in the page's language. */
export function useErrorText() {
  const { t, te } = useI18n()
  return (err: unknown): string =>
    translateErrorCode(errorText(err), (code) => (te(`errors.${code}`) ? t(`errors.${code}`) : undefined))
}
