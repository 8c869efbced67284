"""An agent on PyPI's `mcp` stdio client: starts `tarno mcp --agent claude`, initialises, lists the
tools, saves a clip into "Work" and "work", searches for it, and prints one JSON object.

  python3 mcp_python_client.py EXECUTABLE TEXT
"""
import asyncio
import json
import os
import sys

from mcp import ClientSession, StdioServerParameters
from mcp.client.stdio import stdio_client


def text_of(result):
    return {"isError": bool(result.is_error), "value": result.content[0].text}


async def main(executable, text):
    server = StdioServerParameters(command=executable, args=["mcp", "--agent", "claude"],
                                   env=dict(os.environ))
    async with stdio_client(server) as (read, write):
        async with ClientSession(read, write) as session:
            initialised = await session.initialize()
            tools = [tool.name for tool in (await session.list_tools()).tools]
            created = await session.call_tool("create_clip",
                                              {"text": text, "collections": ["Work", "work"]})
            found = await session.call_tool("search_clips", {"query": text})
            collections = await session.call_tool("list_collections", {})
            print(json.dumps({
                "protocolVersion": initialised.protocol_version,
                "server": {"name": initialised.server_info.name,
                           "title": initialised.server_info.title},
                "instructions": initialised.instructions,
                "tools": tools,
                "created": text_of(created),
                "found": text_of(found),
                "collections": text_of(collections),
            }))


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], sys.argv[2]))
