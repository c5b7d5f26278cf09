// The units App makes in every window (the update unit and the drop unit), handed to the views
// that use them. Outside the main view nobody gives the drop unit its zones or its handler, so
// a file dragged there is filed nowhere, and the update unit stays idle.
import { inject, provide } from 'vue'

const KEY = Symbol('harbix units')

export function provideUnits(units) {
  provide(KEY, units)
  return units
}

export function useUnits() {
  return inject(KEY, null)
}
