import Sortable from 'sortablejs'
import { onBeforeUnmount, watch, type Ref } from 'vue'

/**
 * Makes the children of `el` draggable by their handle. SortableJS moves DOM
 * nodes itself; we put the node back and report the move, so Vue stays the
 * only owner of the list's order.
 */
export function useSortable(
  el: Ref<HTMLElement | null>,
  onMove: (from: number, to: number) => void,
  handle = '.drag-handle',
) {
  let sortable: Sortable | null = null
  watch(
    el,
    (node) => {
      sortable?.destroy()
      sortable = null
      if (!node) return
      sortable = Sortable.create(node, {
        handle,
        animation: 150,
        onEnd(evt) {
          const { oldIndex, newIndex, item, from } = evt
          if (oldIndex === undefined || newIndex === undefined || oldIndex === newIndex) return
          from.removeChild(item)
          from.insertBefore(item, from.children[oldIndex] ?? null)
          onMove(oldIndex, newIndex)
        },
      })
    },
    { immediate: true },
  )
  onBeforeUnmount(() => sortable?.destroy())
}
