// The pointer's looks in a recording, and the arrow's outline (in its own
// unit square): the editor paints them, the settings' swatches draw them.
export const CURSOR_LOOKS = {
  arrow: { name: 'Белая стрелка', fill: '#ffffff', line: '#1a1a1a' },
  'arrow-dark': { name: 'Чёрная стрелка', fill: '#1a1a1a', line: '#ffffff' },
  'arrow-color': { name: 'Цветная стрелка', fill: '#3cc6e2', line: '#ffffff' },
  dot: { name: 'Точка', fill: '#ffffff', line: '#1a1a1a', dot: true },
};
export const ARROW = [[0, 0], [0, 0.8], [0.19, 0.63], [0.31, 0.92], [0.43, 0.87], [0.31, 0.59], [0.55, 0.59]];
