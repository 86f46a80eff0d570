import { addCollection } from '@iconify/vue/offline'
import icons from 'virtual:qel-icons'

/** Registers the bundled icon subset; the page never asks the network for icons. */
export function installIcons() {
  addCollection(icons)
}
