"""Strongly connected groups of folders, shared by the native and the pages' cycle checks."""


def cycles(edges):
    """Tarjan's strongly connected components of more than one folder."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for nxt in edges.get(node, {}):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            group = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                group.append(top)
                if top == node:
                    break
            if len(group) > 1:
                groups.append(sorted(group))

    for node in sorted(edges):
        if node not in index:
            visit(node)
    return groups


def print_cycles(groups, edges, kind):
    """Prints each group as "<kind> cycle between folders: …" with up to three of the lines that
    make each of its edges."""
    for group in groups:
        print(f"{kind} cycle between folders: " + ", ".join(group))
        for a in group:
            for b in group:
                for line in edges.get(a, {}).get(b, [])[:3]:
                    print("  " + line)
