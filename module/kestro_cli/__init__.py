"""kestro_cli: source trees to Mermaid diagrams and JSON graphs."""
