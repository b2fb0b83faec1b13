<!DOCTYPE html>
<html lang="en">
<!--
  The page qevUI shows beside the chat ("Toggle Web-Content", "Show Help").
  qevUI adds "?username=...&arena=..." to its address; qevOrbital's web
  service puts them in place of the two marks below, escaped, so the page
  greets the user and names the arena. A server that wants arena pages of
  its own puts a program behind this path instead.
-->
<head>
<meta charset="utf-8">
<title>Qev</title>
<style>
  body { font-family: sans-serif; font-size: 13px; margin: 8px; color: #202428; background: #ffffff; }
  h1 { font-size: 20px; margin: 0 0 6px 0; color: #2a4a7a; }
  h2 { font-size: 14px; margin: 14px 0 4px 0; color: #2a4a7a; }
  p, li { line-height: 1.35; }
  ul { padding-left: 18px; margin: 4px 0; }
  b { color: #1d2f4d; }
  h1 { overflow-wrap: anywhere; }
  .who { margin: 0 0 8px 0; }
</style>
</head>
<body>
<h1>{{ARENA}}</h1>
<p class="who">Hello, <b>{{USER}}</b>.</p>
<p>Qev joins game consoles on your home network to consoles in
other homes, so that games made for one network play across many.</p>

<h2>Playing in an arena</h2>
<ul>
  <li>Pick an arena for your game and press <b>Enter this Arena</b>. Everyone
  in the arena is linked to your consoles while you stay there.</li>
  <li><b>Set my Arena Status..</b> tells the others how many of you play and
  whether you are hosting a game.</li>
  <li><b>Add to Favorites</b> keeps an arena a click away.</li>
</ul>

<h2>Talking to people</h2>
<ul>
  <li>The chat of the arena you are in is on the left of this page.</li>
  <li><b>Private message this user</b> on a row opens a conversation with
  that user alone.</li>
  <li>Add people you play with as contacts in Messenger mode to see when
  they are online and where they play.</li>
</ul>

<h2>When consoles do not see each other</h2>
<ul>
  <li>Diagnostics mode shows what the engine found: your network adapter,
  your consoles and the link to the server.</li>
  <li>Power the console on after the engine runs, so that it is seen.</li>
  <li>A low link quality to another user means a slow path between your two
  homes; a host close to everyone plays best.</li>
</ul>
</body>
</html>
