import { render } from '@testing-library/react';
import { faFilePen } from '@fortawesome/free-solid-svg-icons';
import { expect, test } from 'vitest';
import { icon_of } from '../../components/icon';
import { section } from '../../testing/render';
import type { SidebarSection } from '../../lib/types';
import { SectionList } from './section_list';

// The markup of the list as React drew it from JSX, entry by entry, before the list drew its own;
// `stop` is the entry that is the list's tab stop.
function reference_markup(sections: SidebarSection[], open_section: number | undefined, stop: number | undefined) {
  return render(
    <div className="sidebar-items" role="listbox" aria-label="Sections">
      {sections.map((entry) => (
        <div
          key={entry.section_id}
          className="sidebar-item"
          data-id={entry.section_id}
          role="option"
          tabIndex={entry.section_id === stop ? 0 : -1}
          aria-selected={entry.section_id === open_section}
        >
          <p className="item-title">
            {entry.section_id === open_section ? (
              <>
                {icon_of(faFilePen)}
                {' ' + entry.section_title}
              </>
            ) : (
              ' ' + entry.section_title
            )}
          </p>
        </div>
      ))}
    </div>,
  ).container.innerHTML;
}

const list = (sections: SidebarSection[], open_section?: number) => (
  <SectionList sections={sections} open_section={open_section} on_open={() => {}} on_menu={() => {}} />
);

const A = section(1, 'Alpha');
const B = section(2, 'Beta  <b>&amp;</b>');
const C = section(3, 'Gamma ✓ 😀');
const D = section(4, '');
const B_RENAMED = section(2, 'Bravo');

// Each step draws the list again from the answer before it, as a search or a refresh does.
test.each([
  ['the first answer, one entry open', [[A, B, C, D]], 3],
  [
    'narrowed, then widened again',
    [
      [A, B, C, D],
      [B, D],
      [A, B, C, D],
    ],
    undefined,
  ],
  ['emptied, then filled', [[A, B], [], [C, A]], 1],
  [
    'reordered, one renamed, one new',
    [
      [A, B, C],
      [C, B_RENAMED, D, A],
    ],
    2,
  ],
])('draws the markup React drew for each answer: %s', (_case, answers, open_section) => {
  const view = render(list(answers[0]!, open_section));
  // The tab stop stays on its entry while that is listed, else goes to the open one or the first.
  let stop: number | undefined;
  for (const [step, answer] of answers.entries()) {
    if (step > 0) view.rerender(list(answer, open_section));
    const ids = answer.map((entry) => entry.section_id);
    if (stop === undefined || !ids.includes(stop)) stop = ids.includes(open_section ?? -1) ? open_section : ids[0];
    expect(view.container.innerHTML).toBe(reference_markup(answer, open_section, stop));
  }
});

test('a section keeps its element across answers, renamed or marked open as well', () => {
  const view = render(list([A, B, C]));
  const element = (id: number) => document.querySelector(`.sidebar-item[data-id="${id}"]`);
  const before = [1, 2, 3].map(element);
  view.rerender(list([A, C]));
  view.rerender(list([C, B_RENAMED, A], 1));
  expect([1, 2, 3].map(element)).toEqual([before[0], expect.anything(), before[2]]);
  expect(element(2)).not.toBe(before[1]);
  expect(element(1)!.querySelector('.fa-file-pen')).not.toBeNull();
  expect(element(2)!.textContent).toBe(' Bravo');
});
