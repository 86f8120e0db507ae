#pragma once
// A small XML document model: a parser (whole text or chunks) into a tree of tags, reading and editing a tag's
// name, value, attributes and sub-tags, deep copies, and a serialiser back to text.
//
// A tag owns its attributes and its sub-tags. Texts given back point into the tag and stay valid until the tag
// changes or is deleted. Nothing here recurses, so documents of any nesting depth parse, print, copy and delete.
// A null tag or parser gives 0 or null and does nothing. No threads, no locks.
#include <stddef.h>

struct XMLTag;
struct XMLParser;

extern "C" {

XMLParser* orbCreateXMLParser();
// Frees the parser and any element still open in it; a complete root is left to whoever holds it.
void orbDeleteXMLParser(XMLParser* parser);
// 1 accepted, 0 on a parse error (the parser then holds nothing) or a null buffer.
int orbParserXMLBuffer(XMLParser* parser, const char* bytes, int length, int isFinal);
// The root once it closed; with take != 0 the parser forgets it.
XMLTag* orbGetParserXML(XMLParser* parser, int take);
XMLTag* orbXMLFromString(const char* text);
// The tag's text form, kept in the tag until it or one of its sub-tags changes.
const char* orbXMLToString(XMLTag* tag);
XMLTag* orbCloneXMLTag(XMLTag* tag);
XMLTag* orbCreateXMLTag(const char* name);
// Deletes the tag and its sub-tree; a tag that still has a parent is taken out of its parent's list first.
void orbDeleteXMLTag(XMLTag* tag);
const char* orbGetXMLTagName(XMLTag* tag);
const char* orbGetXMLTagValue(XMLTag* tag);
int orbSetXMLTagValue(XMLTag* tag, const char* text);
XMLTag* orbGetXMLTagParentTag(XMLTag* tag);
int orbGetXMLTagSubTagCount(XMLTag* tag);
XMLTag* orbGetXMLTagSubTag(XMLTag* tag, unsigned int index, int take);
XMLTag* orbAddXMLTagSubTag(XMLTag* tag, unsigned int index, XMLTag* sub);
int orbDelXMLTagSubTag(XMLTag* tag, XMLTag* sub);
int orbClearXMLTagSubTag(XMLTag* tag);
const char* orbGetXMLTagAttr(XMLTag* tag, const char* name);
int orbSetXMLTagAttr(XMLTag* tag, const char* name, const char* value);
int orbDelXMLTagAttr(XMLTag* tag, const char* name);
int orbClearXMLTagAttr(XMLTag* tag);
int orbGetXMLTagAttrCount(XMLTag* tag);
const char* orbGetXMLTagAttrName(XMLTag* tag, unsigned int index);
const char* orbGetXMLTagAttrValue(XMLTag* tag, unsigned int index);
int orbSetXMLTagAttrNameValue(XMLTag* tag, unsigned int index, const char* name, const char* value);
int orbAddXMLTagAttr(XMLTag* tag, const char* name, const char* value);
int orbRemoveXMLTagAttr(XMLTag* tag, unsigned int index);
}
