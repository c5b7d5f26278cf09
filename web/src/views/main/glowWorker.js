// Draws the steps of the card's glow away from the page's thread. Asked for a list of steps of
// one box and colour, it answers each bitmap as soon as it is drawn, in the order asked.
import { drawGlow, glowLayers } from './breath.js'

self.onmessage = ({ data }) => {
  const { generation, box, colour, steps } = data
  const width = Math.round(box.width * box.scale)
  const height = Math.round(box.height * box.scale)
  for (const [kind, step] of steps) {
    const canvas = new OffscreenCanvas(width, height)
    drawGlow(canvas.getContext('2d'), box, glowLayers(kind, step, colour))
    const bitmap = canvas.transferToImageBitmap()
    self.postMessage({ generation, kind, step, bitmap }, [bitmap])
  }
}
