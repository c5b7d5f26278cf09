// Draws the steps of the card's glow away from the page's thread. Asked for a list of steps of
// one box and colour, it answers each bitmap as soon as it is drawn, in the order asked.
import { drawStep } from './breath.js'

self.onmessage = ({ data }) => {
  const { generation, box, colour, steps } = data
  for (const [kind, step] of steps) {
    const canvas = new OffscreenCanvas(1, 1)
    drawStep(canvas, box, kind, step, colour)
    const bitmap = canvas.transferToImageBitmap()
    self.postMessage({ generation, kind, step, bitmap }, [bitmap])
  }
}
