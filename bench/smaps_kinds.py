"""Where one process's PSS lies, by kind of mapping: one line, in MB. Usage: smaps_kinds.py PID"""
import re
import sys

KINDS = [
    ('mesa/llvm', re.compile(r'libLLVM|_dri\.so|libgallium|libGL|libEGL|libglapi|libgbm|libdrm')),
    ('webkit', re.compile(r'libwebkit2gtk|libjavascriptcoregtk|WebKit(Web|Network)Process')),
    ('fonts', re.compile(r'\.(ttf|otf|ttc|pcf|pfb)(\.gz)?$|fontconfig')),
    ('shm', re.compile(r'^/(dev/shm|memfd:|SYSV)|dmabuf|/dev/dri')),
    ('libs', re.compile(r'\.so([.\d]*)$|/keldrin$|bare_webview$')),
]


def kind(name):
    if name == '':
        return 'anon'
    if name in ('[heap]', '[stack]'):
        return name.strip('[]')
    for label, pattern in KINDS:
        if pattern.search(name):
            return label
    return 'anon' if name.startswith('[anon') else 'other'


def main(pid):
    totals = {}
    name = ''
    with open(f'/proc/{pid}/smaps') as smaps:
        for line in smaps:
            head = re.match(r'^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$', line)
            if head:
                name = kind(head.group(1))
            elif line.startswith('Pss:'):
                totals[name] = totals.get(name, 0) + int(line.split()[1])
    comm = open(f'/proc/{pid}/comm').read().strip()
    total = sum(totals.values())
    parts = ', '.join(f'{k} {v / 1024:.1f}' for k, v in sorted(totals.items(), key=lambda kv: -kv[1]) if v >= 512)
    print(f'    {comm} ({pid}): {total / 1024:.1f} MB = {parts}')


if __name__ == '__main__':
    try:
        main(sys.argv[1])
    except OSError:
        pass
