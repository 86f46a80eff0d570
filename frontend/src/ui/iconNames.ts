// Every icon the page shows. The build copies exactly these from the bundled
// Lucide set into the page, so icons work without any network access; a name
// missing from the set fails the build instead of rendering an empty box.
export const ICON_NAMES = [
  'server',
  'users',
  'key-round',
  'search',
  'settings',
  'sun',
  'moon',
  'languages',
  'panel-left-open',
  'panel-left-close',
  'bell',
  'minus',
  'square',
  'copy',
  'x',
  'lock',
  'plus',
  'pencil',
  'trash-2',
  'ellipsis-vertical',
  'upload',
  'file-text',
  'download',
  'plug-zap',
  'grip-vertical',
  'eye',
  'circle-check',
  'circle-alert',
  'info',
  'terminal',
  'arrow-right',
  'folder-open',
] as const

export type IconName = (typeof ICON_NAMES)[number]
