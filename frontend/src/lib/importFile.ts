// The CSV import only takes files named *.csv. The test is case-sensitive:
// "servers.CSV" is refused, like any other name.
export function isCsvFileName(name: string): boolean {
  return name.endsWith('.csv')
}

/** The line shown after an import: the backend's summary, or a plain "done". */
export function importSummary(summary: string | null | undefined, done: string): string {
  return summary && summary.trim() ? summary : done
}
