import { afterEach, expect, test, vi } from 'vitest';
import { focus_when_displayed } from './focus';

afterEach(() => {
  document.body.innerHTML = '';
  vi.restoreAllMocks();
});

function popup(display: string): HTMLDivElement {
  const element = document.createElement('div');
  element.tabIndex = 0;
  element.style.display = display;
  document.body.append(element);
  return element;
}

test('a displayed element takes the focus at once', () => {
  const element = popup('block');
  focus_when_displayed(element);
  expect(element).toHaveFocus();
});

test('an element still at its display:none first keyframe takes the focus once it is displayed', () => {
  const frames: FrameRequestCallback[] = [];
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => frames.push(callback));
  const element = popup('none');
  focus_when_displayed(element);
  expect(element).not.toHaveFocus();

  element.style.display = 'block';
  frames.shift()!(0);
  expect(element).toHaveFocus();
});

// Under compositing a fade-in may wait for its start while the computed style already reads as
// shown: the element counts only once it has a box.
test('an element without a box waits for one, whatever its computed style says', () => {
  const frames: FrameRequestCallback[] = [];
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => frames.push(callback));
  const element = popup('block');
  const boxes = vi.spyOn(element, 'getClientRects').mockReturnValue([] as unknown as DOMRectList);
  focus_when_displayed(element);
  expect(element).not.toHaveFocus();

  boxes.mockRestore();
  frames.shift()!(0);
  expect(element).toHaveFocus();
});

test('an element inside a layer that is not displayed waits for the layer', () => {
  const frames: FrameRequestCallback[] = [];
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => frames.push(callback));
  const layer = popup('none');
  const input = document.createElement('input');
  layer.append(input);
  focus_when_displayed(input);
  expect(input).not.toHaveFocus();

  layer.style.display = 'flex';
  frames.shift()!(0);
  expect(input).toHaveFocus();
});

test('an element is tried on every frame until it is drawn, however many frames that takes', () => {
  const frames: FrameRequestCallback[] = [];
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => frames.push(callback));
  const element = popup('none');
  focus_when_displayed(element);
  for (let frame = 0; frame < 500; frame += 1) frames.shift()!(0);
  expect(element).not.toHaveFocus();

  element.style.display = 'block';
  frames.shift()!(0);
  expect(element).toHaveFocus();
  expect(frames).toHaveLength(0);
});

test('the wait ends when the dialog layer closes before it was drawn, or the element goes', () => {
  const frames: FrameRequestCallback[] = [];
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => frames.push(callback));
  const layer = popup('none');
  layer.setAttribute('role', 'dialog');
  layer.className = 'show';
  const input = document.createElement('input');
  layer.append(input);
  focus_when_displayed(input);
  frames.shift()!(0);
  expect(frames).toHaveLength(1);

  layer.className = '';
  layer.style.display = 'flex';
  frames.shift()!(0);
  expect(frames).toHaveLength(0);
  expect(input).not.toHaveFocus();

  const gone = popup('none');
  focus_when_displayed(gone);
  gone.remove();
  frames.shift()!(0);
  expect(frames).toHaveLength(0);
});
